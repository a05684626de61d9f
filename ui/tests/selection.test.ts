import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import type { DriveDto, GrillingWorkspaceDto } from "../src/contract.gen";
import {
  kReviewingText,
  normaliseProgressText,
  openThreadEffect,
  progressAnnouncement,
  selectGrillingEffect,
  threadUsageElements,
  type ProgressEntry,
} from "../src/view_model/selection";
import {
  applySnapshot,
  focusOutcome,
  localUpdate,
  mergeProgress,
  openQuestionThread,
  requestNewGrilling,
  selectGrilling,
  setLoadStatus,
  type WorkspaceState,
} from "../src/view_model/workspace";
import { createWorkspace, type NavigationHost } from "../src/view_model/workspace_store";
import { answer, bare, drive, question, thread, view } from "./dto_builders";
import { ready } from "./policy_fixtures";
import { fakeBridge } from "./workspace_fixtures";

const threads = (...ids: string[]) => ids.map((id) => thread(id, { questions: [question(id, 1), question(id, 2)] }));
const openOf = (state: WorkspaceState, id: string) =>
  [...state.snapshot!.grillings, ...state.snapshot!.archivedGrillings].find((g) => g.id === id)?.openThreadId;

const three = (change: Partial<GrillingWorkspaceDto> = {}) =>
  view({
    grillings: [bare("g-9", {}, "s-2"), bare("g-1", { threads: threads("t-1", "t-2") }), bare("g-2"), bare("g-3")],
    archivedGrillings: [bare("g-old", { lifecycle: "archived" })],
    ...change,
  });

describe("selection across snapshots", () => {
  it.each([
    { name: "kept while it is still there", selected: "g-2", next: three(), expected: "g-2" },
    { name: "kept on an archived Grilling", selected: "g-old", next: three(), expected: "g-old" },
    { name: "moved to the Store's first when it is gone", selected: "g-2", next: three({ grillings: [bare("g-3"), bare("g-1")] }), expected: "g-3" },
    { name: "moved when it went to another Store", selected: "g-2", next: three({ grillings: [bare("g-1"), bare("g-2", {}, "s-2")] }), expected: "g-1" },
    { name: "cleared when the Store has none left", selected: "g-2", next: three({ grillings: [bare("g-9", {}, "s-2")] }), expected: null },
    { name: "the new Store's first on a Store change", selected: "g-2", next: three({ activeStoreConnectionId: "s-2" }), expected: "g-9" },
  ])("$name", ({ selected, next, expected }) => {
    const state = selectGrilling(ready(three()), selected);
    expect(state.selectedGrillingId).toBe(selected);
    expect(applySnapshot(state, next).selectedGrillingId).toBe(expected);
  });

  it("keeps a selection the workspace still waits for", () => {
    const waiting = setLoadStatus(selectGrilling(ready(three()), "g-new"), { kind: "waiting" });
    expect(applySnapshot(waiting, three({ grillings: [bare("g-1")] })).selectedGrillingId).toBe("g-new");
  });

  it("a Store change ends a New Grilling request and forgets the focus post", () => {
    let state = requestNewGrilling(openQuestionThread(ready(three()), "g-1", "t-2"));
    expect([state.newGrillingRequested, state.focusPost?.grillingId]).toEqual([true, "g-1"]);
    state = applySnapshot(state, three({ activeStoreConnectionId: "s-2" }));
    expect([state.newGrillingRequested, state.focusPost]).toEqual([false, null]);
  });

  it("an equal snapshot is not applied at all", () => {
    const state = ready(three());
    expect(applySnapshot(state, three())).toBe(state);
  });
});

describe("open Question Thread", () => {
  it("starts at the first thread, keeps a chosen one while it exists, and falls back to the first", () => {
    let state = ready(three());
    expect(openOf(state, "g-1")).toBe("t-1");
    expect(openOf(state, "g-2")).toBeNull();
    state = openQuestionThread(state, "g-1", "t-2");
    expect(openOf(state, "g-1")).toBe("t-2");

    // A changed Grilling keeps the open thread it had.
    const renamed = three();
    renamed.grillings[1] = bare("g-1", { title: "Renamed", threads: threads("t-0", "t-1", "t-2") });
    state = applySnapshot(state, renamed);
    expect(openOf(state, "g-1")).toBe("t-2");

    const gone = three();
    gone.grillings[1] = bare("g-1", { threads: threads("t-5", "t-1") });
    expect(openOf(applySnapshot(state, gone), "g-1")).toBe("t-5");
  });

  it("changes only the record whose thread opens, and ignores a thread it does not hold", () => {
    const state = ready(three());
    const opened = openQuestionThread(state, "g-1", "t-2");
    expect(opened.snapshot!.grillings[2]).toBe(state.snapshot!.grillings[2]);
    expect(opened.snapshot!.grillings[1]).not.toBe(state.snapshot!.grillings[1]);
    expect(openQuestionThread(state, "g-1", "t-404")).toBe(state);
  });

  it("a record changed only in its pinned flag keeps its derived parts", () => {
    const state = ready(three());
    const pinned = applySnapshot(state, three({ pinnedGrillingIds: ["g-1"] }));
    const [before, after] = [state.snapshot!.grillings[1]!, pinned.snapshot!.grillings[1]!];
    expect(after).not.toBe(before);
    expect(after.pinned).toBe(true);
    expect(after.transcript).toBe(before.transcript);
    expect(after.threadEntries).toBe(before.threadEntries);
  });
});

describe("select Grilling, open thread, focus post", () => {
  // In t-2, Question 1 has a selected Answer (settled) and Question 2 awaits one: the focus is 2.
  const focused = () =>
    three({
      grillings: [
        bare("g-1", {
          threads: [
            thread("t-1", { questions: [question("t-1", 1)] }),
            thread("t-2", { questions: [question("t-2", 1, { answers: [answer("a-1", { selected: true })] }), question("t-2", 2)] }),
          ],
        }),
        bare("g-2"),
      ],
    });

  it("opens the named thread and aims the focus post at its focus Question", () => {
    const state = selectGrilling(requestNewGrilling(ready(focused())), "g-1", "t-2");
    expect(state.newGrillingRequested).toBe(false);
    expect(openOf(state, "g-1")).toBe("t-2");
    expect(state.focusPost).toEqual({ grillingId: "g-1", target: { kind: "question", question: { threadId: "t-2", turn: 2 } } });
  });

  it("without a thread keeps the Grilling's open thread, and forgets another Grilling's focus", () => {
    let state = openQuestionThread(ready(focused()), "g-1", "t-2");
    state = selectGrilling(state, "g-2");
    expect([state.selectedGrillingId, state.focusPost]).toEqual(["g-2", null]);
    state = selectGrilling(state, "g-1");
    expect(openOf(state, "g-1")).toBe("t-2");
  });

  it("re-selecting the open Grilling keeps its focus post; the Outcome can be focused", () => {
    let state = openQuestionThread(ready(focused()), "g-1", "t-2");
    expect(selectGrilling(state, "g-1").focusPost).toEqual(state.focusPost);
    state = focusOutcome(state, "g-1");
    expect(state.focusPost).toEqual({ grillingId: "g-1", target: { kind: "outcome" } });
    expect(focusOutcome(state, "g-1")).toBe(state);
  });

  it("a New Grilling request holds until a Grilling is selected or the Store is switched", () => {
    const state = requestNewGrilling(ready(focused()));
    expect(state.newGrillingRequested).toBe(true);
    expect(applySnapshot(state, three({ grillings: [bare("g-1")] })).newGrillingRequested).toBe(true);
    expect(selectGrilling(state, "g-1").newGrillingRequested).toBe(false);
    expect(localUpdate(state, { kind: "selectActiveStore", storeConnectionId: "s-2" }).newGrillingRequested).toBe(false);
  });

  it("sums a thread's usage over every Drive of the thread that ran", () => {
    const execution = { runtimeSelection: bare("x").runtimeSelection, usage: null };
    const dto = bare("g-1", {
      threads: threads("t-1", "t-2"),
      drives: [
        drive("d-1", "t-1", 1, { execution }),
        drive("d-2", "t-1", 2, { execution, superseded: true }),
        drive("d-3", "t-1", 2),
        drive("d-4", "t-2", 1, { execution }),
        drive("d-5", null, null, { execution }),
      ],
    });
    const record = ready(view({ grillings: [dto] })).snapshot!.grillings[0]!;
    expect(threadUsageElements(record, "t-1").map((element) => element.driveId)).toEqual(["d-1", "d-2"]);
  });

  it.each([
    { width: 1119, scroll: "question-thread-panel" },
    { width: 1120, scroll: null },
    { width: undefined, scroll: null },
  ])("at an inner width of $width the panel scroll is $scroll", ({ width, scroll }) => {
    expect(selectGrillingEffect(width)).toEqual({ focusId: "question-thread-heading", scrollId: scroll, scrollAtOnce: false });
    expect(openThreadEffect(width)).toEqual({ focusId: "question-thread-heading", scrollId: scroll, scrollAtOnce: true });
  });
});

describe("progress texts", () => {
  it.each([
    { name: "200 characters", text: "x".repeat(200), expected: `${"x".repeat(159)}…` },
    { name: "exactly 160 characters", text: "y".repeat(160), expected: "y".repeat(160) },
    { name: "runs of white space", text: "   Reading  \n\n the   Brief\t", expected: "Reading the Brief" },
    { name: "Unicode white space", text: "a\u00a0\u2003b\u2028c", expected: "a b c" },
    { name: "only white space", text: " \n\t ", expected: null },
    { name: "no text", text: null, expected: null },
    { name: "characters beyond the basic plane", text: "😀".repeat(170), expected: `${"😀".repeat(159)}…` },
  ])("$name", ({ text, expected }) => {
    expect(normaliseProgressText(text)).toBe(expected);
  });
});

describe("progress store", () => {
  const run = (status: DriveDto["status"] = "running", change: Partial<DriveDto> = {}) =>
    view({
      grillings: [
        bare("g-1", { threads: threads("t-1", "t-2"), drives: [drive("d-1", "t-2", 2, { status, ...change })] }),
        bare("g-9", { drives: [drive("d-9", null, null, { status: "running" })] }, "s-2"),
      ],
    });
  const record = (sequence: number, summary: string | null, change: object = {}) => ({
    storeConnectionId: "s-1",
    grillingId: "g-1",
    driveId: "d-1",
    sequence,
    summary,
    ...change,
  });
  const entry = (state: WorkspaceState, driveId = "d-1"): ProgressEntry | undefined =>
    state.progress[`s-1\u0000g-1\u0000${driveId}`];
  const merged = (state: WorkspaceState, ...records: ReturnType<typeof record>[]) => records.reduce(mergeProgress, state);

  it("keeps the higher sequence and one line for a repeated text", () => {
    const state = ready(run());
    expect(entry(merged(state, record(7, "seven"), record(5, "five")))).toEqual({ sequence: 7, lines: ["seven"], latest: "seven" });
    expect(entry(merged(state, record(3, "same"), record(4, " same "), record(4, "late")))).toEqual({
      sequence: 4,
      lines: ["same"],
      latest: "same",
    });
  });

  it("a record without text moves the sequence and keeps the texts", () => {
    const state = ready(run());
    expect(entry(merged(state, record(2, null)))).toEqual({ sequence: 2, lines: [], latest: null });
    expect(entry(merged(state, record(2, "two"), record(3, "  ")))).toEqual({ sequence: 3, lines: ["two"], latest: "two" });
  });

  it("keeps the last 50 lines", () => {
    const records = Array.from({ length: 60 }, (_, i) => record(i + 1, `text ${i + 1}`));
    const lines = entry(merged(ready(run()), ...records))!.lines;
    expect(lines).toHaveLength(50);
    expect([lines[0], lines[49]]).toEqual(["text 11", "text 60"]);
  });

  it.each([
    { name: "a Drive of another Store", view: run(), record: record(1, "x", { storeConnectionId: "s-2", grillingId: "g-9", driveId: "d-9" }) },
    { name: "a due Drive", view: run("due"), record: record(1, "x") },
    { name: "a superseded running Drive", view: run("running", { superseded: true }), record: record(1, "x") },
    { name: "a Grilling not in the snapshot", view: run(), record: record(1, "x", { grillingId: "g-404" }) },
    { name: "a Drive the Grilling does not have", view: run(), record: record(1, "x", { driveId: "d-404" }) },
  ])("ignores $name", ({ view: dto, record: progress }) => {
    const state = ready(dto);
    expect(mergeProgress(state, progress)).toBe(state);
  });

  it("starts the open thread's running Drive with a line the first real record follows", () => {
    let state = selectGrilling(ready(run("due")), "g-1", "t-2");
    expect(entry(state)).toBeUndefined();
    state = applySnapshot(state, run());
    expect(entry(state)).toEqual({ sequence: 0, lines: [kReviewingText], latest: kReviewingText });
    state = mergeProgress(state, record(1, "Reading the Brief"));
    expect(entry(state)).toEqual({ sequence: 1, lines: [kReviewingText, "Reading the Brief"], latest: "Reading the Brief" });
    // A later snapshot adds no second first line.
    expect(entry(applySnapshot(state, run("running", { failureMessage: "changed" })))).toEqual(entry(state));
  });

  it("does not start a Drive that is not on the open thread", () => {
    expect(entry(ready(run()))).toBeUndefined(); // g-1 opens on t-1; the Drive works on t-2
  });

  it("drops the live text once the Drive stops, keeping its lines", () => {
    let state = merged(selectGrilling(ready(run()), "g-1", "t-2"), record(1, "one"));
    expect(progressAnnouncement(state.progress, state.snapshot, state.selectedGrillingId)).toBe("one");
    state = applySnapshot(state, run("succeeded"));
    expect(entry(state)).toEqual({ sequence: 1, lines: [kReviewingText, "one"], latest: null });
    expect(progressAnnouncement(state.progress, state.snapshot, state.selectedGrillingId)).toBe("");
  });

  it("announces the open Grilling's running Drive when its open thread has none", () => {
    const state = mergeProgress(ready(run()), record(4, "Drafting"));
    expect(progressAnnouncement(state.progress, state.snapshot, "g-1")).toBe("Drafting");
    expect(progressAnnouncement(state.progress, state.snapshot, "g-2")).toBe("");
  });
});

describe("the workspace store", () => {
  function host(width: number) {
    const log: string[] = [];
    const turns: (() => void)[] = [];
    let composer: unknown = null;
    const navigation: NavigationHost = {
      innerWidth: () => width,
      afterTurn: (run) => void turns.push(run),
      focus: (id) => void log.push(`focus ${id}`),
      scrollIntoView: (id) => void log.push(`scroll ${id}`),
      composerFocus: () => composer,
      restoreComposerFocus: (element) => void log.push(`restore ${String(element)}`),
    };
    return {
      navigation,
      log,
      turn: () => turns.splice(0).forEach((run) => run()),
      type: (element: unknown) => {
        composer = element;
      },
    };
  }

  async function started(width: number) {
    const page = host(width);
    const fake = fakeBridge();
    fake.server.workspace = three({
      grillings: [bare("g-1", { threads: threads("t-1", "t-2"), drives: [drive("d-1", "t-1", 2, { status: "running" })] }), bare("g-2")],
    });
    const workspace = createRoot(() => createWorkspace({ bridge: fake.bridge, preview: null, page: null, navigation: page.navigation }));
    await workspace.start();
    return { ...page, fake, workspace };
  }

  it("moves the focus after a turn, and scrolls the stacked layout", async () => {
    const narrow = await started(800);
    narrow.workspace.selectGrilling("g-2");
    expect(narrow.log).toEqual([]);
    narrow.turn();
    expect(narrow.log).toEqual(["focus question-thread-heading", "scroll question-thread-panel"]);

    narrow.log.length = 0;
    narrow.workspace.openQuestionThread("g-1", "t-2");
    expect(narrow.log).toEqual(["scroll question-thread-panel"]);
    narrow.turn();
    expect(narrow.log).toEqual(["scroll question-thread-panel", "focus question-thread-heading"]);

    const wide = await started(1440);
    wide.workspace.openQuestionThread("g-1", "t-2");
    wide.turn();
    expect(wide.log).toEqual(["focus question-thread-heading"]);
  });

  it("exposes the selection, the open thread and the live progress", async () => {
    const world = await started(1440);
    const { workspace } = world;
    expect(workspace.selectedGrilling()?.id).toBe("g-1");
    expect(workspace.openThread()?.id).toBe("t-1");
    expect(workspace.progressAnnouncement()).toBe(kReviewingText);
    world.fake.emit("grilling-drive-progress", record(1, "Weighing the tiers"));
    expect(workspace.progressOf({ storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-1" })?.latest).toBe("Weighing the tiers");
    expect(workspace.progressAnnouncement()).toBe("Weighing the tiers");
    workspace.selectGrilling("g-1", "t-2");
    expect([workspace.openThread()?.id, workspace.focusPost()]).toEqual(["t-2", { kind: "question", question: { threadId: "t-2", turn: 2 } }]);
  });

  it("gives the focus back to the Answer composer after a changed snapshot", async () => {
    const world = await started(1440);
    world.type("answer-field");
    world.fake.emit("grilling-workspace-updated", three({ grillings: [bare("g-1", { title: "Renamed" })] }));
    await Promise.resolve();
    expect(world.log).toEqual(["restore answer-field"]);
    world.log.length = 0;
    world.fake.emit("grilling-workspace-updated", three({ grillings: [bare("g-1", { title: "Renamed" })] }));
    await Promise.resolve();
    expect(world.log).toEqual([]);
  });

  function record(sequence: number, summary: string) {
    return { storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-1", sequence, summary };
  }
});
