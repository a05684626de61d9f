import { describe, expect, it } from "vitest";
import type { DriveDto, DriveStatusDto, GrillingDto } from "../src/contract.gen";
import {
  grillingActionsMenu,
  grillingRowStatus,
  moveStoreOffered,
  openThreadFlags,
  queueRowMenu,
  queueSections,
  questionFlags,
  rowMenu,
  runningSet,
  type QueueSection,
} from "../src/view_model/policy";
import { applySnapshot } from "../src/view_model/workspace";
import { answer, bare, deletion, drive, question, store, thread, view } from "./dto_builders";
import { ready, recordOf } from "./policy_fixtures";

const running = (id: string, threadId: string | null = null, turn: number | null = null, change: Partial<DriveDto> = {}) =>
  drive(id, threadId, turn, { status: "running", ...change });

// A thread that is not authored by the user, with one open Question routed as given.
const openThread = (id: string, routedTo: string | null) => thread(id, { questions: [question(id, 1, { routedTo })] });
const resolvedThread = (id: string) => thread(id, { state: "resolved", questions: [question(id, 1)] });

describe("Grilling summary", () => {
  it.each([
    { name: "no Drive", drives: [], expected: null },
    { name: "a due Drive", drives: [drive("d-1", null, null, { status: "due" })], expected: { state: "due" } },
    {
      name: "a failed Drive without a message",
      drives: [drive("d-1", null, null, { status: "failed" })],
      expected: { state: "failed", message: "The local Harness failed this Drive." },
    },
    {
      name: "a failed Drive with its message",
      drives: [drive("d-1", null, null, { status: "failed", failureMessage: "Quota." })],
      expected: { state: "failed", message: "Quota." },
    },
    {
      name: "a Drive whose runtime is missing",
      drives: [drive("d-1", null, null, { status: "incompatible_runtime" })],
      expected: { state: "runtimeUnavailable", message: "The saved Runtime Selection is not available on this machine." },
    },
    { name: "a succeeded last Drive after a failed one", drives: [drive("d-1", null, null, { status: "failed" }), drive("d-2", null, null)], expected: null },
    {
      name: "a superseded last Drive",
      drives: [drive("d-1", null, null, { status: "interrupted" }), running("d-2", null, null, { superseded: true })],
      expected: { state: "interrupted" },
    },
  ])("latest Drive state with $name", ({ drives, expected }) => {
    expect(recordOf(bare("g-1", { drives })).latestDriveState).toEqual(expected);
  });

  const status = (s: DriveStatusDto, change: Partial<DriveDto> = {}) => drive(`d-${s}`, "t-1", 1, { status: s, ...change });
  it.each([
    { name: "an Outcome beats a failed Drive", change: { outcome: "Done.", drives: [status("failed")] }, expected: "resolved" },
    { name: "a failed and a running Drive", change: { drives: [status("running"), status("failed")] }, expected: "needsAttention" },
    { name: "a Drive waiting for its connection", change: { drives: [status("waiting_for_connection")] }, expected: "needsAttention" },
    { name: "a due Drive", change: { drives: [status("due")] }, expected: "driveActive" },
    { name: "only a superseded failure", change: { drives: [status("failed", { superseded: true })] }, expected: "waitingForAnswer" },
    { name: "a cancelled Drive", change: { drives: [status("cancelled")] }, expected: "waitingForAnswer" },
  ])("queue state: $name", ({ change, expected }) => {
    expect(recordOf(bare("g-1", change as Partial<GrillingDto>)).queueState).toBe(expected);
  });

  it("is running only while a current Drive runs", () => {
    expect(recordOf(bare("g-1", { drives: [running("d-1")] })).running).toBe(true);
    expect(recordOf(bare("g-1", { drives: [running("d-1", null, null, { superseded: true })] })).running).toBe(false);
  });

  it("has one thread entry per thread, read from its current Question and its latest Drive", () => {
    const dto = bare("g-1", {
      threads: [
        thread("t-1", { title: "Tiers", questions: [question("t-1", 1, { routedTo: "ben" }), question("t-1", 2, { routedTo: "cy" }), question("t-1", 3, { superseded: true })] }),
        resolvedThread("t-2"),
        thread("t-3"),
        openThread("t-4", null),
      ],
      drives: [
        drive("d-1", "t-1", 1, { status: "failed" }),
        drive("d-2", "t-1", 2, { status: "due" }),
        drive("d-3", "t-4", 1, { status: "waiting_for_connection" }),
        running("d-4", "t-4", 1, { superseded: true }),
      ],
    });
    const entries = recordOf(dto).threadEntries.map(({ currentQuestion, ...rest }) => ({ ...rest, turn: currentQuestion?.turn ?? null }));
    expect(entries).toEqual([
      { id: "t-1", title: "Tiers", routedTo: "cy", currentQuestionRef: { threadId: "t-1", turn: 2 }, state: "driveActive", open: true, turn: 2 },
      { id: "t-2", title: "Thread t-2", routedTo: null, currentQuestionRef: null, state: "resolved", open: false, turn: 1 },
      { id: "t-3", title: "Thread t-3", routedTo: null, currentQuestionRef: null, state: "waitingForAnswer", open: false, turn: null },
      { id: "t-4", title: "Thread t-4", routedTo: null, currentQuestionRef: { threadId: "t-4", turn: 1 }, state: "needsAttention", open: true, turn: 1 },
    ]);
  });

  it.each([
    { flags: { archived: true, complete: true, queueState: "driveActive" }, expected: { label: "Archived", tone: "muted" } },
    { flags: { archived: false, complete: true, queueState: "driveActive" }, expected: { label: "Complete", tone: "green" } },
    { flags: { archived: false, complete: false, queueState: "driveActive" }, expected: { label: "Drive active", tone: "link" } },
    { flags: { archived: false, complete: false, queueState: "needsAttention" }, expected: { label: "Needs attention", tone: "red" } },
    { flags: { archived: false, complete: false, queueState: "resolved" }, expected: { label: "Resolved", tone: "green" } },
    { flags: { archived: false, complete: false, queueState: "waitingForAnswer" }, expected: { label: "Waiting for Answer", tone: "primary" } },
  ] as const)("a row with $flags reads $expected.label", ({ flags, expected }) => {
    expect(grillingRowStatus(flags)).toEqual(expected);
  });
});

describe("queue sections", () => {
  const ids = (sections: QueueSection[]) =>
    Object.fromEntries(
      sections.map((section) => [
        section.name,
        section.rows.map((row) => (row.kind === "grilling" ? row.grilling.id : `${row.grilling.id}/${row.thread.id}`)),
      ]),
    );

  const mixed = () =>
    view({
      grillings: [
        bare("mine"),
        bare("settled", { isAuthor: false, threads: [resolvedThread("t-1"), resolvedThread("t-2")] }),
        bare("two-open", { isAuthor: false, threads: [openThread("t-1", "ana"), resolvedThread("t-2"), openThread("t-3", null)] }),
        bare("elsewhere", { isAuthor: false, threads: [openThread("t-1", "ben")] }),
        bare("archived-active-list", { lifecycle: "archived" }),
        bare("foreign", { isAuthor: false, threads: [openThread("t-1", null)] }, "s-2"),
      ],
      archivedGrillings: [bare("old", { lifecycle: "archived" })],
    });

  it("places every Grilling of the active Store once, in six sections in order", () => {
    const sections = queueSections(ready(mixed()).snapshot);
    expect(sections.map((section) => section.name)).toEqual([
      "Authored",
      "Routed to you",
      "Open Pool",
      "Routed elsewhere",
      "Other Grillings",
      "Archived",
    ]);
    expect(ids(sections)).toEqual({
      Authored: ["mine"],
      "Routed to you": ["two-open/t-1"],
      "Open Pool": ["two-open/t-3"],
      "Routed elsewhere": ["elsewhere/t-1"],
      "Other Grillings": ["settled"],
      Archived: ["archived-active-list", "old"],
    });
  });

  it("without a current user, unrouted threads are the user's and routed ones are elsewhere", () => {
    const dto = { ...mixed(), storeConnections: [store("s-1", null)] };
    expect(ids(queueSections(ready(dto).snapshot))).toMatchObject({
      "Routed to you": ["two-open/t-3"],
      "Open Pool": [],
      "Routed elsewhere": ["two-open/t-1", "elsewhere/t-1"],
    });
  });

  it("compares routing as exact text", () => {
    const dto = view({ grillings: [bare("g-1", { isAuthor: false, threads: [openThread("t-1", "Ana")] })] });
    expect(ids(queueSections(ready(dto).snapshot))["Routed elsewhere"]).toEqual(["g-1/t-1"]);
  });

  it("is empty in every section without an active Store", () => {
    const sections = queueSections(ready({ ...mixed(), activeStoreConnectionId: null }).snapshot);
    expect(sections.every((section) => section.rows.length === 0)).toBe(true);
    expect(sections).toHaveLength(6);
  });

  it("puts pinned rows first and keeps the order within pinned and unpinned rows", () => {
    const dto = view({
      grillings: ["a", "b", "c", "d"].map((id) => bare(id)),
      pinnedGrillingIds: ["d", "c"],
    });
    expect(ids(queueSections(ready(dto).snapshot)).Authored).toEqual(["c", "d", "a", "b"]);
  });

  it("keeps the row objects of records a snapshot left alone", () => {
    const first = ready(mixed());
    const changed = mixed();
    changed.grillings[0] = bare("mine", { title: "Renamed" });
    const second = applySnapshot(first, changed);
    const before = queueSections(first.snapshot);
    const after = queueSections(second.snapshot);
    expect(after[1]!.rows[0]).toBe(before[1]!.rows[0]);
    expect(after[0]!.rows[0]).not.toBe(before[0]!.rows[0]);
    expect(queueSections(second.snapshot)).toBe(after);
  });

  it("counts as running the active Store's Grillings with a current running Drive", () => {
    const dto = view({
      grillings: [
        bare("runs", { drives: [running("d-1")] }),
        bare("superseded", { drives: [running("d-1", null, null, { superseded: true })] }),
        bare("due", { drives: [drive("d-1", null, null, { status: "due" })] }),
        bare("foreign", { drives: [running("d-1")] }, "s-2"),
      ],
    });
    expect([...runningSet(ready(dto).snapshot)]).toEqual(["runs"]);
  });
});

describe("row menu", () => {
  const shape = (menu: ReturnType<typeof rowMenu>) => menu.groups.map((group) => [group.label, group.items.map((item) => item.action)]);

  it.each([
    { name: "not managed", pinned: false, manage: false, archived: false, busy: false, mode: "permanent", expected: [["Queue", ["pin"]]] },
    { name: "not managed, pinned", pinned: true, manage: false, archived: false, busy: true, mode: "permanent", expected: [["Queue", ["unpin"]]] },
    {
      name: "managed",
      pinned: false,
      manage: true,
      archived: false,
      busy: false,
      mode: "permanent",
      expected: [["Queue", ["pin"]], ["Grilling", ["settings", "archive"]], ["Delete", ["delete"]]],
    },
    { name: "managed and busy", pinned: false, manage: true, archived: false, busy: true, mode: "permanent", expected: [["Queue", ["pin"]], ["Grilling", ["settings"]]] },
    { name: "managed, archived", pinned: false, manage: true, archived: true, busy: false, mode: "recoverable", expected: [["Queue", ["pin"]], ["Grilling", ["restore"]], ["Delete", ["delete"]]] },
    { name: "managed, archived and busy", pinned: true, manage: true, archived: true, busy: true, mode: "permanent", expected: [["Queue", ["unpin"]]] },
    { name: "a Store that cannot delete", pinned: false, manage: true, archived: false, busy: false, mode: "unsupported", expected: [["Queue", ["pin"]], ["Grilling", ["settings", "archive"]]] },
    { name: "an unlisted Store", pinned: false, manage: true, archived: false, busy: false, mode: null, expected: [["Queue", ["pin"]], ["Grilling", ["settings", "archive"]]] },
  ] as const)("$name", ({ pinned, manage, archived, busy, mode, expected }) => {
    const menu = rowMenu({ title: "Pricing", pinned, archived }, manage, busy, mode === null ? null : deletion(mode));
    expect(shape(menu)).toEqual(expected);
    expect(menu.label).toBe("Actions for Pricing");
  });

  it("labels the delete item with the Store's wording and marks it destructive", () => {
    const menu = rowMenu({ title: "T", pinned: false, archived: false }, true, false, deletion("detachFromTarnwick"));
    expect(menu.groups[2]!.items).toEqual([{ action: "delete", label: "Remove from Tarnwick", destructive: true }]);
  });

  it("gives a queue row the menu of its Grilling, busy while it runs, and a thread row only the Queue group", () => {
    const dto = view({
      grillings: [bare("mine", { drives: [running("d-1")] }), bare("theirs", { isAuthor: false, threads: [openThread("t-1", null)] })],
      pinnedGrillingIds: ["theirs"],
    });
    const snapshot = ready(dto).snapshot!;
    const sections = queueSections(snapshot);
    expect(shape(queueRowMenu(sections[0]!.rows[0]!, snapshot))).toEqual([["Queue", ["pin"]], ["Grilling", ["settings"]]]);
    const threadMenu = queueRowMenu(sections[2]!.rows[0]!, snapshot);
    expect(shape(threadMenu)).toEqual([["Queue", ["unpin"]]]);
    expect(threadMenu.label).toBe("Actions for Grilling theirs");
  });
});

describe("Move Store", () => {
  const stores = [store("s-1", "ana"), store("s-2", null)];
  it.each([
    { name: "offered", grilling: {}, stores, expected: true },
    { name: "a blank current user", grilling: {}, stores: [store("s-1", "  "), store("s-2", null)], expected: false },
    { name: "no current user", grilling: {}, stores: [store("s-1", null), store("s-2", "ana")], expected: false },
    { name: "archived", grilling: { archived: true }, stores, expected: false },
    { name: "running", grilling: { running: true }, stores, expected: false },
    { name: "no other Store", grilling: {}, stores: [store("s-1", "ana")], expected: false },
  ])("$name: $expected", ({ grilling, stores, expected }) => {
    const target = { id: "g-1", title: "Pricing", storeConnectionId: "s-1", archived: false, running: false, ...grilling };
    expect(moveStoreOffered(target, { storeConnections: stores })).toBe(expected);
    const menu = grillingActionsMenu(target, { storeConnections: stores });
    expect(menu === null ? null : [menu.id, menu.label, menu.groups[0]!.items[0]!.action]).toEqual(
      expected ? ["grilling-topic-actions-g-1", "Manage Pricing", "move_store"] : null,
    );
  });
});

describe("Question action flags", () => {
  // Thread t-1: Question 1 with a selected Answer and an alternative, Question 2 current and open.
  const base = (change: Partial<GrillingDto> = {}, threadChange: Parameters<typeof thread>[1] = {}) =>
    recordOf(
      bare("g-1", {
        threads: [
          thread("t-1", {
            questions: [
              question("t-1", 1, { answers: [answer("a-1", { selected: true, order: 1 }), answer("a-2", { order: 2 })] }),
              question("t-1", 2, { answers: [answer("a-3", { order: 1 })], selectedAnswerId: "a-3" }),
            ],
            ...threadChange,
          }),
          openThread("t-2", null),
        ],
        ...change,
      }),
    );
  const q = (turn: number, threadId = "t-1") => ({ threadId, turn });

  it.each([
    { name: "an author with nothing running", record: base(), ref: q(1), expect: { threadOpen: true, answerInputAllowed: true, claimable: true, alternativesSelectable: true, driveAgainReady: true, retryOffered: false, reopenOffered: false, manage: true } },
    { name: "a user who did not author it", record: base({ isAuthor: false, drives: [drive("d-1", "t-1", 2, { status: "failed" })] }, { state: "resolved" }), ref: q(1), expect: { alternativesSelectable: false, driveAgainReady: false, retryOffered: false, reopenOffered: false, manage: false } },
    { name: "a routed thread", record: base({}, { questions: [question("t-1", 1, { routedTo: "ben" })] }), ref: q(1), expect: { threadOpen: true, claimable: false } },
    { name: "a failed Drive on the thread", record: base({ drives: [drive("d-1", "t-1", 2, { status: "failed" })] }), ref: q(2), expect: { driveAgainReady: false, retryOffered: true } },
    { name: "an interrupted Drive at an earlier turn", record: base({ drives: [drive("d-1", "t-1", 1, { status: "interrupted" })] }), ref: q(2), expect: { driveAgainReady: false, retryOffered: true } },
    { name: "another thread's running Drive", record: base({ drives: [running("d-1", "t-2", 1)] }), ref: q(2), expect: { driveAgainReady: true, answerInputAllowed: true } },
    { name: "its own queued Drive", record: base({ drives: [running("d-1", "t-2", 1), drive("d-2", "t-1", 2, { status: "due" })] }), ref: q(2), expect: { driveAgainReady: false, answerInputAllowed: false } },
    { name: "its own running Drive", record: base({ drives: [running("d-1", "t-1", 2)] }), ref: q(2), expect: { driveAgainReady: false, answerInputAllowed: false } },
    { name: "its own running Drive with its selection pending", record: base({ drives: [running("d-1", "t-1", 2)], pendingAnswerSelectionTurn: q(2) }), ref: q(2), expect: { driveAgainReady: true } },
    { name: "a resolved thread", record: base({}, { state: "resolved" }), ref: q(1), expect: { threadOpen: false, answerInputAllowed: false, claimable: false, driveAgainReady: false, reopenOffered: true } },
    { name: "an archived Grilling", record: base({ lifecycle: "archived" }), ref: q(1), expect: { manage: false } },
    { name: "no Question", record: base(), ref: null, expect: { threadOpen: false, answerInputAllowed: false, claimable: false, alternativesSelectable: false, driveAgainReady: false, reopenOffered: false, manage: true } },
  ])("$name", ({ record, ref, expect: expected }) => {
    expect(questionFlags(record, ref)).toMatchObject(expected);
  });

  it("a Question without a selected Answer is not ready for Drive Again and accepts Answers while its Drive is only queued", () => {
    const record = base({ drives: [running("d-1", "t-2", 1), drive("d-2", "t-2", 1, { status: "due" })] });
    expect(questionFlags(record, q(1, "t-2"))).toMatchObject({ driveAgainReady: false, answerInputAllowed: true });
  });

  it("a thread the Grilling does not list is settled while a Drive's Resolved Understanding of it stands", () => {
    const result = { kind: "resolvedUnderstanding" as const, threadId: "t-gone", body: "Settled." };
    expect(questionFlags(base({ drives: [drive("d-1", null, null, { result })] }), q(1, "t-gone")).reopenOffered).toBe(true);
    expect(
      questionFlags(base({ drives: [drive("d-1", null, null, { result, superseded: true })] }), q(1, "t-gone")).reopenOffered,
    ).toBe(false);
  });

  it("for the open thread, takes Drive Again from the pending selection or the last selected Answer", () => {
    // No selected Answer on the current Question 2 of t-1 would leave it; the pending Question 1 decides.
    const pending = base({ pendingAnswerSelectionTurn: q(1) }, { questions: [question("t-1", 1, { answers: [answer("a-1", { selected: true })] }), question("t-1", 2)] });
    expect(openThreadFlags(pending, "t-1")).toMatchObject({ question: q(2), driveAgainTarget: q(1), driveAgainReady: true, answerInputAllowed: true });
    const last = base();
    expect(openThreadFlags(last, "t-1")).toMatchObject({ question: q(2), driveAgainTarget: q(2), driveAgainReady: true });
    const none = base({}, { questions: [question("t-1", 1)] });
    expect(openThreadFlags(none, "t-1")).toMatchObject({ driveAgainTarget: null, driveAgainReady: false });
    expect(openThreadFlags(base({}, { state: "resolved" }), "t-1")).toMatchObject({ question: { threadId: "t-1", turn: 0 }, reopenOffered: true });
  });
});
