import { describe, expect, it } from "vitest";
import type { DeletionModeDto, GrillingWorkspaceDto } from "../src/contract.gen";
import { queueSections, type QueueRow, type WorkspaceView } from "../src/view_model/policy";
import {
  deleteConfirmation,
  deletionWording,
  kDeletionWording,
  queueMenuCommand,
  queueMenuGroups,
  queueRowView,
  visibleSections,
} from "../src/view_model/queue_view";
import { bare, deletion, drive, question, store, thread, view } from "./dto_builders";
import { ready } from "./policy_fixtures";

const running = drive("d-run", null, null, { status: "running" });
const archived = { lifecycle: "archived" } as const;

// One Store ("s-1", user "ana") whose queue holds every kind of row the tables below read.
function queue(mode: DeletionModeDto = "permanent"): WorkspaceView {
  const dto: GrillingWorkspaceDto = view({
    storeConnections: [store("s-1", "ana", mode)],
    grillings: [
      bare("waiting"),
      bare("active", { drives: [drive("d-1", null, null, { status: "due" })] }),
      bare("attention", { drives: [drive("d-1", null, null, { status: "failed" })] }),
      bare("resolved", { outcome: "Ship it." }),
      bare("complete-running", { complete: true, outcome: "Done.", drives: [running] }),
      bare("theirs", { isAuthor: false }),
      bare("theirs-open", { isAuthor: false, threads: [thread("t-1", { title: "Tiers", questions: [question("t-1", 1)] })] }),
    ],
    archivedGrillings: [
      bare("archived-complete", { ...archived, complete: true, outcome: "Done." }),
      bare("archived-busy", { ...archived, drives: [running] }),
    ],
    pinnedGrillingIds: ["theirs-open"],
  });
  return ready(dto).snapshot!;
}

function rowOf(snapshot: WorkspaceView, grillingId: string): QueueRow {
  const row = queueSections(snapshot)
    .flatMap((section) => section.rows)
    .find((candidate) => candidate.grilling.id === grillingId);
  if (row === undefined) throw new Error(`no row for ${grillingId}`);
  return row;
}

const shape = (snapshot: WorkspaceView, row: QueueRow) =>
  queueMenuGroups(row, snapshot).map((group) => [group.label, group.items.map((item) => `${item.action}:${item.label}`)]);

describe("Grilling rows", () => {
  const snapshot = queue();

  it.each([
    { id: "archived-complete", label: "Archived", tone: "muted" },
    { id: "complete-running", label: "Complete", tone: "green" },
    { id: "active", label: "Drive active", tone: "link" },
    { id: "attention", label: "Needs attention", tone: "red" },
    { id: "resolved", label: "Resolved", tone: "green" },
    { id: "waiting", label: "Waiting for Answer", tone: "primary" },
  ])("$id shows $label in the $tone tone", ({ id, label, tone }) => {
    const row = queueRowView(rowOf(snapshot, id), null);
    expect({ label: row.secondLine, tone: row.tone }).toEqual({ label, tone });
    expect(row.accessibleLabel).toBe(`Grilling ${id} — ${label}`);
  });

  it("names its trigger, its Grill Settings trigger and its selection after the Grilling", () => {
    const row = rowOf(snapshot, "waiting");
    expect(queueRowView(row, "waiting")).toMatchObject({
      kind: "grilling",
      firstLine: "Grilling waiting",
      selected: true,
      pinned: false,
      actionsId: "grilling-actions-waiting",
      actionsLabel: "Actions for Grilling waiting",
      settingsTriggerId: "grill-settings-queue-trigger-s-1-waiting",
    });
    expect(queueRowView(row, "active").selected).toBe(false);
  });

  it("draws a thread row with the Grilling's title, the thread and time text, and never as selected", () => {
    const row = rowOf(snapshot, "theirs-open");
    expect(row.kind).toBe("thread");
    expect(queueRowView(row, "theirs-open")).toMatchObject({
      firstLine: "Grilling theirs-open",
      secondLine: "Tiers · now",
      pinned: true,
      selected: false,
      threadId: "t-1",
      actionsId: "grilling-actions-theirs-open-t-1",
      actionsLabel: "Actions for Grilling theirs-open",
      settingsTriggerId: null,
    });
  });
});

describe("row menus", () => {
  it.each([
    { name: "a Grilling the user did not author", id: "theirs", mode: "permanent", expected: [["Queue", ["pin:Pin"]]] },
    {
      name: "an archived authored Grilling",
      id: "archived-complete",
      mode: "permanent",
      expected: [["Queue", ["pin:Pin"]], ["Grilling", ["restore:Restore"]], ["Delete", ["delete:Delete permanently"]]],
    },
    { name: "a busy archived Grilling", id: "archived-busy", mode: "permanent", expected: [["Queue", ["pin:Pin"]]] },
    {
      name: "a busy Grilling that is not archived",
      id: "complete-running",
      mode: "permanent",
      expected: [["Queue", ["pin:Pin"]], ["Grilling", ["settings:Settings"]]],
    },
    {
      name: "an authored Grilling of a GitHub Store",
      id: "waiting",
      mode: "detachFromTarnwick",
      expected: [["Queue", ["pin:Pin"]], ["Grilling", ["settings:Settings", "archive:Archive"]], ["Delete", ["delete:Remove from Tarnwick"]]],
    },
    {
      name: "an authored Grilling of a Store that cannot delete",
      id: "waiting",
      mode: "unsupported",
      expected: [["Queue", ["pin:Pin"]], ["Grilling", ["settings:Settings", "archive:Archive"]]],
    },
    { name: "a thread row of a pinned Grilling", id: "theirs-open", mode: "permanent", expected: [["Queue", ["unpin:Unpin"]]] },
  ] as const)("$name", ({ id, mode, expected }) => {
    const snapshot = queue(mode);
    expect(shape(snapshot, rowOf(snapshot, id))).toEqual(expected);
  });

  it("marks only the delete item destructive", () => {
    const snapshot = queue();
    const items = queueMenuGroups(rowOf(snapshot, "waiting"), snapshot).flatMap((group) => group.items);
    expect(items.filter((item) => item.destructive).map((item) => item.action)).toEqual(["delete"]);
  });
});

describe("menu actions", () => {
  const snapshot = queue("recoverable");

  it.each([
    { key: "pin", id: "waiting" },
    { key: "archive", id: "waiting" },
    { key: "restore", id: "archived-complete" },
    { key: "unpin", id: "theirs-open" },
  ])("$key dispatches its action for the row's Grilling", ({ key, id }) => {
    expect(queueMenuCommand(rowOf(snapshot, id), key, snapshot)).toEqual({
      kind: "dispatch",
      action: { kind: key, storeConnectionId: "s-1", grillingId: id },
    });
  });

  it("opens Grill Settings and the delete confirmation instead of sending anything", () => {
    expect(queueMenuCommand(rowOf(snapshot, "waiting"), "settings", snapshot)).toEqual({
      kind: "settings",
      storeConnectionId: "s-1",
      grillingId: "waiting",
    });
    expect(queueMenuCommand(rowOf(snapshot, "waiting"), "delete", snapshot)).toEqual({
      kind: "confirmDelete",
      target: { storeConnectionId: "s-1", grillingId: "waiting", title: "Grilling waiting", policy: deletion("recoverable") },
    });
  });

  it.each([
    { name: "archive of a running Grilling", key: "archive", id: "complete-running" },
    { name: "delete of a running Grilling", key: "delete", id: "complete-running" },
    { name: "settings of someone else's Grilling", key: "settings", id: "theirs" },
    { name: "pin of a pinned Grilling", key: "pin", id: "theirs-open" },
    { name: "an unknown key", key: "move_store", id: "waiting" },
  ])("ignores $name, which the menu does not offer", ({ key, id }) => {
    expect(queueMenuCommand(rowOf(snapshot, id), key, snapshot)).toBeNull();
  });
});

describe("delete confirmation", () => {
  it.each(["permanent", "detachFromTarnwick", "recoverable"] as const)("uses the %s Store's wording", (mode) => {
    const policy = deletion(mode);
    expect(deleteConfirmation({ storeConnectionId: "s-1", grillingId: "g-7", title: "Pricing", policy })).toEqual({
      id: "delete-grilling-g-7",
      title: `${policy.actionLabel}: Pricing`,
      description: policy.confirmation,
      confirmLabel: policy.actionLabel,
    });
  });

  it("keeps the Store's own texts and fills only blank ones from its mode's wording", () => {
    const own = { ...deletion("recoverable"), actionLabel: "Move to trash", confirmation: "  ", receipt: "" };
    expect(deletionWording(own)).toEqual({
      ...own,
      confirmation: kDeletionWording.recoverable.confirmation,
      receipt: kDeletionWording.recoverable.receipt,
    });
    expect(deletionWording(null)).toBeNull();
  });
});

describe("sections", () => {
  it("shows the non-empty sections in queue order, and none for an empty workspace", () => {
    expect(visibleSections(queue()).map((section) => section.name)).toEqual(["Authored", "Open Pool", "Other Grillings", "Archived"]);
    expect(visibleSections(ready(view()).snapshot)).toEqual([]);
    expect(visibleSections(null)).toEqual([]);
  });
});
